# The sanitizer builds, each in a build folder of its own (the README's Test
# section gives the commands).
#
# ThreadSanitizer: every target, the speech library included (built without
# OpenMP there, see Whisper.cmake). Included before any target is made.
# AddressSanitizer with UndefinedBehaviorSanitizer (and LeakSanitizer): our
# folders and the tests only, from vantuli_sanitize_address() on.

option(VANTULI_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(VANTULI_SANITIZE_ADDRESS "Build our code and tests with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VANTULI_SANITIZE_THREAD AND VANTULI_SANITIZE_ADDRESS)
  message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot share a build: configure a build folder for each")
endif()
set(VANTULI_SANITIZERS_DIR ${CMAKE_CURRENT_LIST_DIR})

# Links an object library into every program of this build (not the speech
# library's, nor one built without the sanitizers), once all are defined.
function(vantuli_link_into_programs library)
  # A deferred call's arguments are read when it runs: the values go in now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
    CALL _vantuli_link_into_programs [[${library}]] [[${CMAKE_SOURCE_DIR}]])")
endfunction()
function(_vantuli_link_into_programs library directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(bare ${target} VANTULI_WITHOUT_SANITIZERS)
    if(type STREQUAL "EXECUTABLE" AND NOT bare)
      target_link_libraries(${target} PRIVATE ${library})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${subdirectory} NORMALIZE inBuild)
    if(NOT inBuild)
      _vantuli_link_into_programs(${library} ${subdirectory})
    endif()
  endforeach()
endfunction()

if(VANTULI_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -g)
  add_link_options(-fsanitize=thread)
  # The clone() that QProcess's launches go through, made a fork the
  # sanitizer can follow.
  add_library(vantuli_thread_sanitizer_clone OBJECT ${VANTULI_SANITIZERS_DIR}/ThreadSanitizerClone.cpp)
  vantuli_link_into_programs(vantuli_thread_sanitizer_clone)
endif()

# Turns AddressSanitizer on for the targets made after the call: the speech
# library is made before it, since it is slow to build sanitized and its own
# faults are not ours to mend. Every program carries the options it runs
# with, so that the tests, the programs they start and the application need
# no environment for them.
macro(vantuli_sanitize_address)
  if(VANTULI_SANITIZE_ADDRESS)
    add_compile_options(-fsanitize=address,undefined -g -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    set(_suppressions ${CMAKE_SOURCE_DIR}/tests/lsan.supp)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_suppressions})
    file(READ ${_suppressions} VANTULI_LSAN_SUPPRESSIONS)
    configure_file(${VANTULI_SANITIZERS_DIR}/AddressSanitizerDefaults.cpp.in
      ${CMAKE_BINARY_DIR}/AddressSanitizerDefaults.cpp @ONLY)
    add_library(vantuli_address_sanitizer_defaults OBJECT ${CMAKE_BINARY_DIR}/AddressSanitizerDefaults.cpp)
    vantuli_link_into_programs(vantuli_address_sanitizer_defaults)
  endif()
endmacro()

# A program the build itself runs is built without the sanitizers: a report
# from it would fail the build rather than a test.
function(vantuli_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-fsanitize")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES VANTULI_WITHOUT_SANITIZERS ON)
endfunction()
