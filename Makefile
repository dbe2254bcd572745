# Makefile at top of the module tree
TOP = .
include $(TOP)/configure/CONFIG

DIRS += configure

# The asyn-compatible layer stands in for asyn only when configure/RELEASE
# (or RELEASE.local) names no ASYN; its tests run against either.
DIRS += asynCompat
asynCompat_DEPEND_DIRS = configure
ifeq ($(ASYN),)
ASYN_DIR = asynCompat
endif

DIRS += morbApp
morbApp_DEPEND_DIRS = configure

DIRS += treeDockApp
treeDockApp_DEPEND_DIRS = morbApp

DIRS += zavazadivApp
zavazadivApp_DEPEND_DIRS = treeDockApp morbApp $(ASYN_DIR)

DIRS += demoApp
demoApp_DEPEND_DIRS = zavazadivApp treeDockApp morbApp $(ASYN_DIR)

DIRS += iocBoot
iocBoot_DEPEND_DIRS = demoApp

include $(TOP)/configure/RULES_TOP

# The installed record templates live in db/, which distclean removes.
distclean: clean-installed-db
clean-installed-db:
	$(RMDIR) db
.PHONY: clean-installed-db

# "make runtests" builds everything first, so that it works on a fresh tree
# too; then each directory runs its tests in build order.
$(foreach dir, $(DIRS), $(dir)$(DIVIDER)runtests): install
