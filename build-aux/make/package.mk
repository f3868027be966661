# Installing the module and the tools, and the packages that do it:
#   make install          vlm_tr142.ko through kbuild's modules_install (INSTALL_MOD_PATH=, KDIR=),
#                         then tr142sim, tr142agent, their manual pages and the Wireshark
#                         dissector (PREFIX=/usr/local, DESTDIR=)
#   make dkms-source DKMS_SOURCE_DIR=DIR   what DKMS builds from (dkms.conf and the module's sources)
#   make package-test     make install into a staging folder, DKMS add/build/install for the
#                         installed Debian kernel, the Debian packages built, checked by lintian,
#                         installed and removed again (scripts/package-test.sh; needs root)
TEST_TARGETS += package-test

PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_BUILD ?= build/install
DKMS_SOURCE_DIR ?=
# What DKMS needs of the tree: the kbuild files, the sources they compile and
# the version the module carries.
DKMS_SOURCES := dkms.conf VERSION kernel module platform tests/kernel/testmod

.PHONY: install install-module install-tools dkms-source package-test
install: install-module install-tools

install-module:
	$(MAKE) --no-print-directory -C kernel modules_install $(if $(KDIR),KDIR=$(KDIR)) \
		$(if $(INSTALL_MOD_PATH),INSTALL_MOD_PATH=$(abspath $(INSTALL_MOD_PATH)))

install-tools:
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR142_BUILD_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(INSTALL_BUILD) --target tr142sim tr142agent $(if $(wildcard /usr/bin/help2man),tr142sim_man)
	DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD)

dkms-source:
	@test -n "$(DKMS_SOURCE_DIR)" || { echo "dkms-source: set DKMS_SOURCE_DIR" >&2; exit 1; }
	mkdir -p $(DKMS_SOURCE_DIR)
	cp -R --parents $(DKMS_SOURCES) $(DKMS_SOURCE_DIR)/

package-test:
	bash scripts/package-test.sh
