# make run  - install what is missing, build, start Tessavane
# make test - install what is missing, build, run every test
BUILD ?= build

.PHONY: run test setup build
setup:
	scripts/setup
build: setup
	scripts/build $(BUILD)
run: build
	$(BUILD)/app/tessavane $(ARGS)
test: build
	scripts/test
