#!../../bin/linux-x86_64/zavazadivDemo
# Demo IOC: serves the simulated demo board of demoApp/yaml/demo.yaml.
# Run from this directory (tools/demo does that); all relative file names
# below are relative to the top directory.
#
# Listing files of the record generation (PV lists, register maps, element
# names without abbreviation) go to the directory named by the environment
# variable DEMO_LISTINGS, /tmp by default, never into the source tree.

< envPaths
cd "${TOP}"

dbLoadDatabase("dbd/zavazadivDemo.dbd")
zavazadivDemo_registerRecordDeviceDriver(pdbbase)

epicsEnvSet("LISTINGS", "$(DEMO_LISTINGS=/tmp)")

## The register hierarchy: root device "mmio", includes next to the file,
## IP address of the (simulated) carrier board given here.
morbLoadYamlFile("demoApp/yaml/demo.yaml", "mmio", "", "127.0.0.1")

## Settings read by every port created afterwards.
ZAVAZADIVSetMapFilePath("demoApp/yaml")
ZAVAZADIVSetDebugFilePath("$(LISTINGS)")
ZAVAZADIVSetDefaultScan(1)
## Stream threads: a 200 MiB frame buffer each, and the process memory locked,
## unless set here (zavazadivApp/README.md says what each costs):
#ZAVAZADIVSetStreamBufferSize(16777216)
#ZAVAZADIVSetMemoryLock(0)

## Port BRD on /mmio/Board: mode 1, records named DEMO:<abbreviated path>:<suffix>
## through demoApp/yaml/map_top and map; the dictionary adds four parameters
## that the records of demo.db use.
ZAVAZADIVConfig("BRD", "Board", "DEMO", 1, "demoApp/yaml/demoDict.txt")

## Port AUX on /mmio/Aux: mode 2, records named by SHA-1 digests (look them up
## in the PV list).
ZAVAZADIVConfig("AUX", "Aux", "DEMO:AUX", 2, "")

## Records that are not generated: the configuration records of both ports
## (DEMO:BRD:CFG:Save ...) and the demo's own database.
dbLoadRecords("db/zavazadivConfig.template", "P=DEMO:BRD:CFG,PORT=BRD")
dbLoadRecords("db/zavazadivConfig.template", "P=DEMO:AUX:CFG,PORT=AUX")
## Diagnostics of both ports (DEMO:BRD:DIAG:ReadErrors ...), and of the two
## streams of port BRD (numbered as asynReport 1 lists them).
dbLoadRecords("db/zavazadivDiag.template", "P=DEMO:BRD:DIAG,PORT=BRD")
dbLoadRecords("db/zavazadivDiagStream.template", "P=DEMO:BRD:DIAG:STM0,PORT=BRD,N=0")
dbLoadRecords("db/zavazadivDiagStream.template", "P=DEMO:BRD:DIAG:STM1,PORT=BRD,N=1")
dbLoadRecords("db/zavazadivDiag.template", "P=DEMO:AUX:DIAG,PORT=AUX")
dbLoadRecords("db/demo.db", "P=DEMO,PORT=BRD")

## PV Access searches are answered on the loopback interface, where the
## README's clients send them: Base 7.0.3.1's server otherwise listens for
## searches only on interfaces with a broadcast address.  Set
## EPICS_PVAS_INTF_ADDR_LIST before starting to serve another interface.
epicsEnvSet("EPICS_PVAS_INTF_ADDR_LIST", "$(EPICS_PVAS_INTF_ADDR_LIST=127.0.0.1)")

iocInit()

echo "Listing files of the generated records are in $(LISTINGS):"
echo "  $(LISTINGS)/BRD_DEMO_pvList.txt          PV list of port BRD"
echo "  $(LISTINGS)/BRD_DEMO_regMap.txt          register paths walked"
echo "  $(LISTINGS)/BRD_DEMO_regMap.yaml         register tree with record kinds"
echo "  $(LISTINGS)/BRD_DEMO_keysNotFound.txt    element names no map file abbreviates"
echo "  $(LISTINGS)/AUX_DEMO:AUX_pvList.txt      PV list of port AUX (digest names)"
