# The commands of the README: `make`, `make demo`, `make test`, `make install`.
# Each target runs its steps in order; the builds themselves run in parallel.
.NOTPARALLEL:
# The builds are made by make too, through cmake --build: no "Entering
# directory" lines from them.
MAKEFLAGS  += --no-print-directory
BUILD      ?= build
# make demo's program: a build of its own without the profile, link-time
# optimisation and the x86-64-v3 copy, which takes seconds.
DEMO_BUILD ?= $(BUILD)/quick
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
CTEST      ?= ctest
# Extra flags for configuring, e.g. -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE.
CMAKE_FLAGS ?=
# `make install` puts bin/vortak and share/man/man1/vortak.1 under
# $(DESTDIR)$(PREFIX).
PREFIX     ?= /usr/local
DESTDIR    ?=

# Profile-guided optimisation (used with GCC): the program is first built
# with counters and run on the corpus, then built again from what the run
# counted. The training is done again whenever a source changes. PGO=0
# builds without it.
PGO        ?= 1
PROFILE_STAMP   = $(BUILD)/profile-trained
PROFILE_SOURCES = $(shell find src -type f) CMakeLists.txt $(wildcard tests/corpus/*.pgn) bench/train_profile.sh
ifeq ($(PGO),1)
PROFILE_USE   = -DVORTAK_PROFILE=use
PROFILE_FIRST = $(PROFILE_STAMP)
else
PROFILE_USE   = -DVORTAK_PROFILE=
PROFILE_FIRST =
endif
RELEASE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DVORTAK_BENCHMARKS=OFF

# make test first installs what the tests need and the machine lacks
# (scripts/install-deps.sh: as root on Debian; otherwise it names the
# apt-get install line and stops). INSTALL_DEPS=0 goes on without them.
INSTALL_DEPS ?= 1

.PHONY: all configure build demo deps test install test-sanitize fuzz bench clean

all: build

configure: $(PROFILE_FIRST)
	$(CMAKE) -S . -B $(BUILD) $(RELEASE_FLAGS) $(PROFILE_USE) $(CMAKE_FLAGS)

# The counted build and its training run, in the build folder itself, as
# the counts are found by the names of the object files.
$(PROFILE_STAMP): $(PROFILE_SOURCES)
	$(CMAKE) -S . -B $(BUILD) $(RELEASE_FLAGS) -DVORTAK_PROFILE=generate $(CMAKE_FLAGS)
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target vortak
	bash bench/train_profile.sh $(BUILD)/vortak $(BUILD)/profile
	touch $@

# The program alone: build/vortak.
build: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target vortak

# Converts the bundled sample into build/demo/SAMPLE.CBF and SAMPLE.CBI with
# the program of $(DEMO_BUILD); the misprinted last game goes to
# build/demo/sample.log.
demo:
	$(CMAKE) -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) -DVORTAK_PROFILE= \
	  -DVORTAK_LTO=OFF -DVORTAK_X86_64_V3_COPY=OFF -DBUILD_TESTING=OFF
	$(CMAKE) --build $(DEMO_BUILD) -j $(JOBS) --target vortak
	rm -rf $(BUILD)/demo
	mkdir -p $(BUILD)/demo
	cp examples/sample.pgn $(BUILD)/demo/sample.pgn
	cd $(BUILD)/demo && $(abspath $(DEMO_BUILD))/vortak sample.pgn sample < /dev/null
	@echo
	@ls -l $(BUILD)/demo
	@echo "error log:"; cat $(BUILD)/demo/sample.log

# What the tests need and the machine lacks (see INSTALL_DEPS above).
deps:
	bash scripts/install-deps.sh

# Without GoogleTest the unit tests are not built: the test
# unit_tests_need_googletest then fails with a message saying so, after the
# tests that need no GoogleTest have run.
test: $(if $(filter 1,$(INSTALL_DEPS)),deps) configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && $(CTEST) --output-on-failure -j $(JOBS)

# The CMake install rules of the program and its man page.
install: build
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD) --prefix "$(PREFIX)"

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(CMAKE) -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTAK_SANITIZE=ON
	$(CMAKE) --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST) --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets with clang (ASan and UBSan) and runs each
# for FUZZ_SECONDS seconds from its seeds; what a run finds is kept in
# $(FUZZ_BUILD)/corpus/NAME, a crashing input in $(FUZZ_BUILD)/crash-*.
# Every target runs; the make fails when any of them crashed or found a
# check broken.
fuzz:
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTAK_FUZZ=ON -DBUILD_TESTING=OFF
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)
	failed=; for target in $(FUZZ_BUILD)/fuzz/*_fuzzer; do \
	  name=$$(basename $$target _fuzzer); \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS) s"; \
	  ( cd $(FUZZ_BUILD) && UBSAN_OPTIONS=print_stacktrace=1 ./fuzz/$$(basename $$target) \
	      -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	      corpus/$$name $(CURDIR)/fuzz/seeds/$$name ) || failed="$$failed $$name"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzzing failed:$$failed (the inputs are in $(FUZZ_BUILD)/crash-*)"; exit 1; fi

# Release build (guided by the profile, as make builds it), micro-benchmarks,
# then VORTAK against pgn-extract and Scid's
# import (and --jobs 1 against --jobs 8) on the corpus repeated to about
# 100,000 games: medians of paired runs as a table (see bench/run.sh).
bench: build
	BUILD=$(BUILD) JOBS=$(JOBS) CMAKE=$(CMAKE) bash bench/run.sh

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
