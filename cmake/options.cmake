# Build-time settings and compiler flags shared by every target.
option(QX_BUILD_TESTS "Build the tests" ON)
option(QX_BUILD_BENCH "Build the benchmarks" ON)
option(QX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# Settings the program is built with; each is overridable at configure time.
set(QX_DEFAULT_UPDATE_SERVICE "https://updates.quorvex.games" CACHE STRING
    "Base URL of the update service when QX_UPDATE_SERVICE is not set")
set(QX_BUILTIN_UPDATE_KEY "" CACHE STRING
    "Ed25519 public key (64 hex digits) that signs manifests when QX_UPDATE_KEY is not set")
set(QX_BUILTIN_ROOT_KEY "" CACHE STRING
    "Ed25519 public key (64 hex digits) of the root key that signs the key list; empty: none")
set(QX_WEBSITE_URL "https://quorvex.games" CACHE STRING
    "The game's web site: terms, uninstall entry's about and help links")

if(QX_BUILTIN_UPDATE_KEY STREQUAL "")
  # A key whose secret half was destroyed when it was made: a build that is
  # not given the studio's key (or QX_UPDATE_KEY at run time) trusts no
  # release at all, rather than one signed with a published test key.
  set(QX_BUILTIN_UPDATE_KEY "342030d1407e24517ba6289b17645cfe7b9d79a32d7eb556a097aa57b66f91cd")
endif()
if(NOT QX_BUILTIN_UPDATE_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "QX_BUILTIN_UPDATE_KEY must be 64 hexadecimal digits")
endif()
string(LENGTH "${QX_BUILTIN_UPDATE_KEY}" _qx_key_len)
if(NOT _qx_key_len EQUAL 64)
  message(FATAL_ERROR "QX_BUILTIN_UPDATE_KEY must be 64 hexadecimal digits")
endif()

if(NOT QX_BUILTIN_ROOT_KEY STREQUAL "" AND NOT QX_BUILTIN_ROOT_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "QX_BUILTIN_ROOT_KEY must be 64 hexadecimal digits or empty")
endif()
string(LENGTH "${QX_BUILTIN_ROOT_KEY}" _qx_key_len)
if(NOT _qx_key_len EQUAL 64 AND NOT _qx_key_len EQUAL 0)
  message(FATAL_ERROR "QX_BUILTIN_ROOT_KEY must be 64 hexadecimal digits or empty")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(qx_settings INTERFACE)
target_include_directories(qx_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)

add_library(qx_flags INTERFACE)
target_compile_options(qx_flags INTERFACE -Wall -Wextra -Werror=return-type -Wno-missing-field-initializers)
target_include_directories(qx_flags INTERFACE ${PROJECT_SOURCE_DIR})
if(WIN32)
  target_compile_definitions(qx_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                             _WIN32_WINNT=0x0A00 WINVER=0x0A00 SODIUM_STATIC)
  # One self-contained exe: no MinGW runtime DLLs.
  target_link_options(qx_flags INTERFACE -static -static-libgcc -static-libstdc++)
endif()
if(QX_SANITIZE)
  target_compile_options(qx_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(qx_flags INTERFACE -fsanitize=address,undefined)
endif()
