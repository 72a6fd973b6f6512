# Cross-builds for 64-bit Arm Linux with Debian's cross compiler, and runs what it builds (tests,
# test discovery) under qemu's user-mode emulator. scripts/install-cross-deps.sh installs the
# compiler, qemu and the arm64 libraries (Debian multiarch, under /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Makes find_package look in /usr/lib/aarch64-linux-gnu/cmake, where the arm64 packages' configs are.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# At run time the arm64 C library of multiarch (libc6:arm64, under /lib/aarch64-linux-gnu) loads the
# program and the arm64 libraries: the cross compiler's own copy under /usr/aarch64-linux-gnu is of
# another release, and mixing the two hung threaded tests. The CPU is qemu's "max" unless QEMU_CPU
# says otherwise (e.g. an SVE vector length).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
