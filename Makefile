# The README's commands. Everything builds out of source in build/.
JOBS ?= $(shell nproc)
BUILD ?= build
SETUP_STAMP := $(BUILD)/.setup-done

.PHONY: all setup configure build run test bench test-asan clean

all: build

$(SETUP_STAMP): scripts/setup
	scripts/setup
	@mkdir -p $(BUILD) && touch $@

setup: $(SETUP_STAMP)

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Opens the window; without a display (or a window build) it serves headless
# and prints the address to open.
run: build
	$(BUILD)/zadid-ize

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DZUVOD_BENCH=ON >/dev/null
	cmake --build $(BUILD)-bench -j $(JOBS)
	@set -e; for b in $(BUILD)-bench/*_bench; do echo "== $$b"; $$b; done

test-asan: setup
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DZUVOD_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan
