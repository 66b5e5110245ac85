# Cross build for the device: 32-bit ARM Linux, EABI (Debian's armel toolchain),
# against the sysroot of armel libraries that scripts/arm-sysroot.sh makes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CORVANE_ARM_TRIPLET arm-linux-gnueabi)

# The sysroot's folder is keyed by its package list, as the script keys it.
if(NOT CORVANE_ARM_SYSROOT)
  if(DEFINED ENV{CORVANE_ARM_CACHE})
    set(cache "$ENV{CORVANE_ARM_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(cache "$ENV{XDG_CACHE_HOME}/corvane")
  else()
    set(cache "$ENV{HOME}/.cache/corvane")
  endif()
  file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../scripts/arm-sysroot.list" key)
  string(SUBSTRING "${key}" 0 16 key)
  set(CORVANE_ARM_SYSROOT "${cache}/arm-sysroot-${key}" CACHE PATH "Sysroot of the ARM libraries")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_ARM_SYSROOT)
if(NOT EXISTS "${CORVANE_ARM_SYSROOT}/.complete")
  message(FATAL_ERROR "No ARM sysroot at ${CORVANE_ARM_SYSROOT}: run scripts/arm-sysroot.sh first")
endif()
set(sysroot "${CORVANE_ARM_SYSROOT}")

# The compiler keeps its own C library and headers; the sysroot holds the
# libraries the build links, found through pkg-config and CMake's own search.
set(CMAKE_FIND_ROOT_PATH "${sysroot}" /usr/${CORVANE_ARM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${sysroot}")
set(ENV{PKG_CONFIG_LIBDIR} "${sysroot}/usr/lib/${CORVANE_ARM_TRIPLET}/pkgconfig:${sysroot}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Headers of the architecture's own (OpenSSL's configuration, libffi) sit
# in the multiarch folder, which only the native compiler searches.
set(CMAKE_C_FLAGS_INIT "-idirafter ${sysroot}/usr/include/${CORVANE_ARM_TRIPLET}")
# GCC 12 for ARM warns on the speculatively devirtualized delete of a
# reference-counted base that sits at an offset in its object, on a path
# never taken (the base is never the whole object).
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} -Wno-free-nonheap-object")
# The libraries' own dependencies (GLib's PCRE2, libffi, ...) are found at
# link time in the sysroot too.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${sysroot}/lib/${CORVANE_ARM_TRIPLET} -Wl,-rpath-link,${sysroot}/usr/lib/${CORVANE_ARM_TRIPLET}")
endforeach()

# Tests and the daemon run under user-mode emulation, loader and libraries
# from the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L "${sysroot}")
