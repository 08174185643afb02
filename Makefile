# The two commands a newcomer needs:
#   make run   installs what is missing, builds, and starts Mavrin (against the Live simulator when no Live
#              answers on this machine), with a throwaway home so your own settings stay untouched.
#   make test  installs what is missing, builds and runs every test.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

DEBIAN_PACKAGES := build-essential cmake ninja-build pkg-config git python3 \
	qt6-base-dev libgl1-mesa-dev liblo-dev libcpp-httplib-dev nlohmann-json3-dev libqrcodegencpp-dev \
	libgtest-dev libgmock-dev libbenchmark-dev libzxing-dev \
	chromium xvfb xauth fonts-dejavu-core wrk procps iproute2

.PHONY: all deps build run test bench clean

all: build

deps:
	@bash tools/install_deps.sh $(DEBIAN_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash tools/run_with_simulator.sh $(BUILD)/bin/mavrin

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash tools/run_benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD)
