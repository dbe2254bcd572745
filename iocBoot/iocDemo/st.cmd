#!../../bin/linux-x86_64/zavazadivDemo
# Demo IOC: serves a simulated register hierarchy.  Run from this directory
# (tools/demo does that).

< envPaths
cd "${TOP}"

dbLoadDatabase("dbd/zavazadivDemo.dbd")
zavazadivDemo_registerRecordDeviceDriver(pdbbase)

dbLoadRecords("db/demo.db", "P=DEMO")

iocInit()
