# What a Windows project takes from this tree, laid out under the install prefix:
#   bin/      kdrCmnBS.dll, kdrCmnOS.dll, kdrCmnIS.dll (kept in one folder: kdrCmnBS loads its siblings
#             from its own) and kdrtool.exe
#   lib/      the import libraries, and lib/cmake/kdrCmn/ with the package (find_package(kdrCmn)):
#             imported targets kdrCmn::BS, kdrCmn::OS, kdrCmn::IS
#   include/  the public headers, kdr_version.h, and the zlib headers kdrCmnIS's entries were built with
#   share/kdrCmn/sample/  the sample files the main job works on
#   README.md (the README's library section) and LICENSE
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KDR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kdrCmn)
set(KDR_ZLIB_INCLUDE /usr/i686-w64-mingw32/include)

set_target_properties(kdrCmnBS PROPERTIES EXPORT_NAME BS)
set_target_properties(kdrCmnOS PROPERTIES EXPORT_NAME OS)
set_target_properties(kdrCmnIS PROPERTIES EXPORT_NAME IS)
foreach(lib kdrCmnBS kdrCmnOS kdrCmnIS)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS kdrCmnBS kdrCmnOS kdrCmnIS EXPORT kdrCmnTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS kdrtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_BINARY_DIR}/generated/kdr_version.h ${KDR_ZLIB_INCLUDE}/zlib.h ${KDR_ZLIB_INCLUDE}/zconf.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kdrCmn/sample)

install(EXPORT kdrCmnTargets NAMESPACE kdrCmn:: DESTINATION ${KDR_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kdrCmnConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/generated/kdrCmnConfig.cmake INSTALL_DESTINATION ${KDR_PACKAGE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR)
# The version file also refuses a project that is not 32-bit: the DLLs are i686.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/kdrCmnConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/kdrCmnConfig.cmake ${CMAKE_BINARY_DIR}/generated/kdrCmnConfigVersion.cmake
        DESTINATION ${KDR_PACKAGE_DIR})

# The release's README: the top-level README's section on using the library, read at configure time.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
file(READ ${CMAKE_SOURCE_DIR}/README.md kdr_readme)
string(FIND "${kdr_readme}" "\n## Using the library" kdr_from)
if(kdr_from LESS 0)
  message(FATAL_ERROR "README.md has no section \"Using the library\"")
endif()
math(EXPR kdr_from "${kdr_from} + 1")
string(SUBSTRING "${kdr_readme}" ${kdr_from} -1 kdr_section)
string(FIND "${kdr_section}" "\n## " kdr_to)
if(kdr_to GREATER 0)
  string(SUBSTRING "${kdr_section}" 0 ${kdr_to} kdr_section)
  string(APPEND kdr_section "\n")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/generated/README.md
     "# kdrCmn ${PROJECT_VERSION} for 32-bit Windows\n\n"
     "bin/ holds the DLLs and kdrtool.exe, lib/ the import libraries and the CMake package (lib/cmake/kdrCmn),\n"
     "include/ the headers. License: Apache License 2.0 (LICENSE).\n\n${kdr_section}")
install(FILES ${CMAKE_BINARY_DIR}/generated/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)

# The release archive: cpack (or the package target) zips the installed tree.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kdrCmn)
set(CPACK_PACKAGE_VENDOR "QUELM Software")
set(CPACK_PACKAGE_FILE_NAME kdrCmn-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
