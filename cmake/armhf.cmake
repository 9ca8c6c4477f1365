# Cross build for a 32-bit ARM camera (Debian armhf): the cross compilers of
# crossbuild-essential-armhf, the :armhf -dev packages through pkg-config's
# armhf personality, and qemu-user to run what the build and the tests run.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for armhf")

# Plain qemu-arm: the armhf loader and libraries are installed in the host's
# multiarch paths, which is where qemu-user finds them without -L.  (-L
# /usr/arm-linux-gnueabihf pairs the cross toolchain's libc with the
# multiarch libraries, and programs crash at their first thread.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# Headers and libraries come from the armhf multiarch paths only; build
# tools (dbus-daemon, soapcpp2, wsdl2h, xmllint) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
