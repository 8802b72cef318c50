# Entry points: set up the machine, build, run the board, test, benchmark.
JOBS := $(shell nproc)
CMAKE_CONFIGURE = cmake -S . -G Ninja -Wno-dev

.PHONY: setup build build-asan build-gcstress build-fuzz run test fuzz bench clean

setup:
	tools/setup.sh

# Each tree is configured once; afterwards Ninja reruns CMake itself when the tree changes.
build/build.ninja:
	$(CMAKE_CONFIGURE) -B build -DCMAKE_BUILD_TYPE=Release
build-asan/build.ninja:
	$(CMAKE_CONFIGURE) -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSRA_SANITIZE=ON
build-gcstress/build.ninja:
	$(CMAKE_CONFIGURE) -B build-gcstress -DCMAKE_BUILD_TYPE=Debug -DTESSRA_SANITIZE=ON -DTESSRA_GC_STRESS=ON
build-fuzz/build.ninja:
	$(CMAKE_CONFIGURE) -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTESSRA_SANITIZE=ON -DTESSRA_FUZZ=ON

build: build/build.ninja
	cmake --build build -j $(JOBS)
build-asan: build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)
build-gcstress: build-gcstress/build.ninja
	cmake --build build-gcstress -j $(JOBS)
build-fuzz: build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS) --target tessra_fuzz_targets

run: setup build
	exec build/tessra

# Every tree must pass; each one's tests run even when an earlier tree failed, so one run
# shows every failure. The fuzz tree's tests are its fuzz targets, each run briefly.
TEST_TREES = build build-asan build-gcstress build-fuzz
test: setup
	@status=0; \
	for tree in $(TEST_TREES); do \
	    echo "==== $$tree"; \
	    if $(MAKE) --no-print-directory $$tree; then \
	        ctest --test-dir $$tree --output-on-failure -j $(JOBS) || status=1; \
	    else \
	        status=1; \
	    fi; \
	done; \
	exit $$status

# The fuzz targets alone, for longer: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS ?= 60
fuzz: setup build-fuzz
	@for f in build-fuzz/fuzz_*; do \
	    [ -x "$$f" ] || continue; \
	    name=$$(basename $$f); seeds=$$( [ -d fuzz/$$name ] && echo fuzz/$$name ); \
	    echo "==== $$name"; \
	    $$f -max_total_time=$(FUZZ_SECONDS) -use_value_profile=1 -rss_limit_mb=1024 -timeout=10 \
	        -artifact_prefix=build-fuzz/fuzz-artifacts/$$name- build-fuzz/fuzz-corpus/$$name $$seeds || exit 1; \
	done

bench: build
	/usr/bin/python3 bench/run.py --build build

clean:
	rm -rf build build-asan build-gcstress build-fuzz
