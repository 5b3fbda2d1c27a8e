# The two commands of the README. Everything else lives in scripts/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: demo test

demo:
	./scripts/install-deps.sh
	./scripts/build.sh $(BUILD_DIR)
	./scripts/demo.sh $(BUILD_DIR)

test:
	./scripts/install-deps.sh
	./scripts/build.sh $(BUILD_DIR)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300
	./scripts/test-whole-shuffled.py $(BUILD_DIR) --jobs $(JOBS)
