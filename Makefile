# The two commands of the README. Everything else lives in scripts/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: demo test sanitize

demo:
	./scripts/install-deps.sh
	./scripts/build.sh $(BUILD_DIR)
	./scripts/demo.sh $(BUILD_DIR)

test:
	./scripts/install-deps.sh
	./scripts/build.sh $(BUILD_DIR)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300
	./scripts/test-whole-shuffled.py $(BUILD_DIR) --jobs $(JOBS)
	./scripts/sanitize.sh thread
	./scripts/sanitize.sh address

# The sanitizer runs alone: the tests of the threaded code under ThreadSanitizer and of the
# readers of outside input under AddressSanitizer with UBSan, each in a tree of its own
# (scripts/sanitize.sh). `test` runs them too, last.
sanitize:
	./scripts/install-deps.sh
	./scripts/sanitize.sh thread
	./scripts/sanitize.sh address
