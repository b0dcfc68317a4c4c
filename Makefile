# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan build-fuzz build-tsan test demo bench fuzz clean
FUZZ_SECONDS ?= 20

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test: build build-asan build-fuzz build-tsan
	ctest --preset default -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)
	fuzz/run-fuzzers build/fuzz $(FUZZ_SECONDS)

fuzz: build-fuzz
	fuzz/run-fuzzers build/fuzz $(FUZZ_SECONDS)

demo: build
	build/default/host/vexclip-demo

clean:
	rm -rf build out
