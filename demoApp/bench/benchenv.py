"""Set-up shared by the port benchmarks: a test IOC serving one port "B" of
N 32-bit registers under bench/Regs, every record passive, and the port's
PV list.  TOP selects the tree (a real-asyn copy made by tools/test --asyn,
for example); by default the tree this file is in."""
import contextlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.environ.get("TOP") or os.path.abspath(os.path.join(HERE, "..", ".."))
os.environ["TOP"] = TOP
sys.path.insert(0, os.path.join(TOP, "demoApp", "test"))
from demoenv import test_ioc, scratch_dir  # noqa: E402,F401
from ioctest import EPICS_HOST_ARCH, BASE_BIN  # noqa: E402,F401


@contextlib.contextmanager
def port_ioc(n, mode, tail="", read_only=False, ready_timeout=600):
    """Yields (ioc, pv-list lines).  tail: more YAML children of bench
    after Regs, indented by four spaces."""
    leaves = "".join("        L%d: {class: IntField,%s sizeBits: 32, value: %d}\n" %
                     (i, " mode: RO," if read_only else "", i) for i in range(n))
    work = scratch_dir("zvbench-")
    y = os.path.join(work, "bench.yaml")
    with open(y, "w") as f:
        f.write("bench:\n  children:\n    Regs:\n      class: Hub\n      children:\n" + leaves + tail)
    st = ('morbLoadYamlFile("%s", "bench")\nZAVAZADIVSetDebugFilePath("%s")\nZAVAZADIVSetDefaultScan(0)\n'
          'ZAVAZADIVConfig("B", "", "B", %d, "")\n' % (y, work, mode))
    with test_ioc(st, ready_timeout=ready_timeout) as ioc:
        with open(os.path.join(work, "B_B_pvList.txt")) as f:
            lines = f.read().splitlines()
        yield ioc, lines
