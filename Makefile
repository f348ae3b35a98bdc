# Drives the CMake builds: build/ holds the static program, build-asan/ the
# same code with AddressSanitizer and UBSan for the second test pass.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan test demo install clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -DNORVANE_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

test: build build-asan
	cd build && ctest --output-on-failure
	cd build-asan && ctest --output-on-failure

demo: build
	@scripts/demo

install: build
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-fuzz
