#!/usr/bin/env python3
"""The demo IOC boots from its own st.cmd and serves its records over CA."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import Ioc, Tap, TOP  # noqa: E402

t = Tap()
st = open(os.path.join(TOP, "iocBoot", "iocDemo", "st.cmd")).read()
with Ioc(st, cwd=os.path.join(TOP, "iocBoot", "iocDemo")) as ioc:
    t.is_(ioc.caget("DEMO:version"), "zavazadiv demo", "caget reads a record of the demo IOC")
    t.ok(ioc.caput("DEMO:version", "changed"), "caput writes it")
    t.is_(ioc.caget("DEMO:version"), "changed", "and the new value reads back")
    t.ok(ioc.alive(), "IOC still running")
t.done()
