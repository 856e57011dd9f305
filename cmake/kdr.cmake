# Helpers shared by every folder of the tree.

set(KDR_BS_SYSTEM_LIBS kernel32 advapi32 user32 shlwapi)
set(KDR_TEST_WRAPPER ${CMAKE_SOURCE_DIR}/scripts/wine-run)

# Compile settings of the code that goes into kdrCmnBS. Only the public headers are on the path; a
# subsystem's headers come through the subsystems it links (kdr_subsystem). The sibling entries become
# thunks bound on first use: the binder that defines them comes first in every C++ unit, so the public
# headers need not know where it lives.
function(kdr_bs_compile_settings target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(${target} PRIVATE KDR_BUILDING_BS KDR_SIBLING_THUNKS)
  target_compile_options(${target} PRIVATE
                         "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/frame/sibling_bind.h>")
endfunction()

# kdr_include_scope(target name [PRIVATE]): the current folder's headers reached as "<name>/x.h" by
# target and the libraries that link it (only by target with PRIVATE, for an installed library),
# through a scope that holds that one folder.
function(kdr_include_scope target name)
  set(visibility PUBLIC)
  if(ARGC GREATER 2)
    set(visibility ${ARGV2})
  endif()
  set(scope ${CMAKE_BINARY_DIR}/scopes/${name})
  file(MAKE_DIRECTORY ${scope})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${scope}/${name} SYMBOLIC)
  target_include_directories(${target} ${visibility} ${scope})
endfunction()

# kdr_subsystem(name [USES subsystems...] [EXCLUDE files...]): the subsystem folder's *.cpp files become
# the static library kdr_<name>. Its headers are reached as "<name>/x.h" through an include scope that
# holds that one folder, and only kdr_<name> and the libraries that link it (USES, the layers below it)
# see the scope: including a header of a subsystem not used fails to build. tests/*.cpp, when present,
# become <name>_tests (unless OWN_TESTS), linked with the static library of the whole of kdrCmnBS and
# run under Wine.
function(kdr_subsystem name)
  cmake_parse_arguments(S "OWN_TESTS" "" "USES;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(x IN LISTS S_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(kdr_${name} STATIC ${srcs})
  kdr_bs_compile_settings(kdr_${name})
  kdr_include_scope(kdr_${name} ${name})
  foreach(used IN LISTS S_USES)
    target_link_libraries(kdr_${name} PUBLIC kdr_${used})
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND NOT S_OWN_TESTS)
    kdr_add_test(${name}_tests SOURCES ${tests} LINK kdrCmnBS_static)
  endif()
endfunction()

# kdr_add_test(name SOURCES ... [LINK libs...]): a GoogleTest program run by ctest under Wine.
# Tests find their committed fixtures through KDR_SOURCE_DIR (see testing/kdr_test.h).
function(kdr_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/testing/kdr_test.cpp
                         ${CMAKE_SOURCE_DIR}/testing/product_prefix.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KDR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             KDR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gmock GTest::gtest_main ${KDR_BS_SYSTEM_LIBS})
  add_dependencies(${name} kdrCmnOS kdrCmnIS kdrCmnBS)
  add_test(NAME ${name} COMMAND ${KDR_TEST_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

# The release's one version number (project()) as a header, kdr_version.h, for the tool and callers.
configure_file(${CMAKE_SOURCE_DIR}/cmake/kdr_version.h.in ${CMAKE_BINARY_DIR}/generated/kdr_version.h @ONLY)

# kdr_version_resource(target description): a VERSIONINFO resource with the version number, the
# description and the file's original name.
function(kdr_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KDR_RC_FILE_NAME ${target}.exe)
    set(KDR_RC_FILE_TYPE VFT_APP)
  else()
    set(KDR_RC_FILE_NAME ${target}.dll)
    set(KDR_RC_FILE_TYPE VFT_DLL)
  endif()
  set(KDR_RC_NAME ${target})
  set(KDR_RC_DESCRIPTION ${description})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/generated/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/${target}.rc)
endfunction()
