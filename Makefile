# make run  - install what is missing, build, start Tessavane
# make test - install what is missing, build, run every test
# make package - build the Debian package tessavane_<version>_<arch>.deb
BUILD ?= build

.PHONY: run test setup build package
setup:
	scripts/setup
build: setup
	scripts/build $(BUILD)
run: build
	$(BUILD)/app/tessavane $(ARGS)
test: build
	scripts/test
package: build
	scripts/package $(BUILD)
