# SPDX-License-Identifier: MIT
# Drives the CMake builds: build/ holds the static program, build-asan/ the
# same code with AddressSanitizer and UBSan for the second test pass.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60
# Each tests/fuzz/NAME_fuzz.cpp, as CMakeLists.txt builds them.
FUZZ_TARGETS = $(patsubst tests/fuzz/%_fuzz.cpp,%,$(wildcard tests/fuzz/*_fuzz.cpp))

.PHONY: all deps cross-deps build stubs build-asan build-fuzz test fuzz \
	fuzz-built demo install install-all dist release-check clean

all: build

deps:
	@scripts/install-deps

# build/norvane alone, whatever an earlier `make stubs` asked of the tree;
# the tests are built by `make test`.
build: deps
	@cmake -S . -B build -DNORVANE_CROSS=OFF >/dev/null
	@cmake --build build -j $(JOBS) --target norvane

# build/stubs/norvane-ARCH for every architecture, and their tests in build/.
cross-deps: deps
	@scripts/install-cross-deps

stubs: cross-deps
	@cmake -S . -B build -DNORVANE_CROSS=ON >/dev/null
	@cmake --build build -j $(JOBS)

# E2E_DRIVER=FILE: an e2e_tests already built, which the sanitized tree's
# e2e entries then run instead of building their own.
E2E_DRIVER ?=
build-asan: deps
	@cmake -S . -B build-asan -DNORVANE_SANITIZE=ON \
		-DNORVANE_E2E_DRIVER=$(E2E_DRIVER) >/dev/null
	@cmake --build build-asan -j $(JOBS)

build-fuzz: deps
	@cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DNORVANE_FUZZ=ON \
		-DNORVANE_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

# Builds (stubs builds all of build/, so that no two builds of one tree
# overlap), then the ctest entries of build/ and build-asan/, fuzzing, the
# release and its checks: each stage timed, and counted in the last line.
test:
	@MAKE="$(MAKE)" JOBS=$(JOBS) tests/run-all

# dist/: for every architecture a tarball, a Debian package and a .run,
# and SHA256SUMS over them; signed with SIGNING_KEY=FILE when given.
dist: stubs
	@SIGNING_KEY="$(SIGNING_KEY)" scripts/dist

# The release built again in a clone elsewhere must be the same.
release-check: dist
	@scripts/release-check

# New inputs go to build-fuzz/corpus; the seeds in the repo stay as they are.
fuzz: build-fuzz
	@$(MAKE) --no-print-directory fuzz-built

# The same with the targets as they were last built.
fuzz-built:
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t build-fuzz/artifacts && \
		echo "fuzzing $$t for $(FUZZ_SECONDS) s" && \
		build-fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -close_fd_mask=3 \
			-print_final_stats=0 -artifact_prefix=build-fuzz/artifacts/$$t- \
			build-fuzz/corpus/$$t tests/fuzz/corpus/$$t 2>build-fuzz/$$t.log || \
			{ tail -40 build-fuzz/$$t.log; exit 1; }; \
	done

demo: build
	@scripts/demo

# The builder and this machine's stub; install-all adds every other
# architecture's, built from these sources first.
install: build
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

install-all: stubs
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-fuzz dist
