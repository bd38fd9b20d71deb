# The test `windows_syntax` (see CMakeLists.txt): every product source through
# x86_64-w64-mingw32-g++ -fsyntax-only, with the generated headers of the
# build it belongs to.
#
#   cmake -DTARGETS_DIR=<build>/tests/windows/targets -DTARGETS=<t1;t2;...> -P check_windows_syntax.cmake
#
# Optional: -DCOMPILER=<path> (another MinGW-w64 g++), -DONLY=<regex> (only the
# sources whose path matches).
cmake_minimum_required(VERSION 3.16)

# The compiler with the POSIX thread model first: it has std::thread and
# std::mutex (the win32 model of GCC 12 has neither, and MSVC and Qt's MinGW
# kit have both).
if(NOT COMPILER)
    find_program(COMPILER NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
endif()
if(NOT COMPILER)
    message("windows_syntax: skipped: x86_64-w64-mingw32-g++ is not installed "
            "(Debian: apt-get install g++-mingw-w64-x86-64-posix, as scripts/install-deps.sh does)")
    return()
endif()
execute_process(COMMAND ${COMPILER} -dumpversion OUTPUT_VARIABLE compiler_version OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "compiler: ${COMPILER} ${compiler_version}")

# Folders the Windows compiler must never search: the build host's C library
# and system headers would stand in for the Windows ones.
set(host_system_dirs /usr/include /usr/local/include /usr/include/x86_64-linux-gnu)
# Definitions this Linux build makes that a Windows build does not.
set(linux_only_definitions A4471_HAVE_LIBUDEV)

set(checked 0)
set(failed "")
foreach(target ${TARGETS})
    set(file ${TARGETS_DIR}/${target}.cmake)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "windows_syntax: ${file} is missing: configure the build again")
    endif()
    include(${file})

    set(flags -fsyntax-only -std=c++${CXX_STANDARD} -fno-diagnostics-color)
    if(NOT CXX_STANDARD)
        set(flags -fsyntax-only -std=c++17 -fno-diagnostics-color)
    endif()
    # The generated headers: uic's ui_*.h and the per-source .moc files.
    set(autogen ${BINARY_DIR}/${TARGET_NAME}_autogen)
    set(includes "")
    if(IS_DIRECTORY ${autogen}/include)
        list(APPEND includes ${autogen}/include)
    endif()
    foreach(dir ${INCLUDES})
        if(NOT dir IN_LIST host_system_dirs)
            list(APPEND includes ${dir})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES includes)
    # The system's headers (Qt's, hidapi's) as system headers, as the build
    # has them: their own warnings (Qt's dllimport ones under MinGW) are not
    # ours to see.
    foreach(dir ${includes})
        if(dir MATCHES "^/usr/")
            list(APPEND flags -isystem ${dir})
        else()
            list(APPEND flags -I${dir})
        endif()
    endforeach()
    foreach(definition ${DEFINITIONS})
        string(REGEX REPLACE "=.*" "" name "${definition}")
        if(NOT name IN_LIST linux_only_definitions)
            list(APPEND flags -D${definition})
        endif()
    endforeach()

    # The target's own C++ sources, and moc's outputs for its headers.
    set(sources "")
    foreach(source ${SOURCES})
        if(source MATCHES "\\.cpp$" AND NOT source MATCHES "_autogen/")
            if(NOT IS_ABSOLUTE ${source})
                set(source ${SOURCE_DIR}/${source})
            endif()
            list(APPEND sources ${source})
        endif()
    endforeach()
    if(EXISTS ${autogen}/mocs_compilation.cpp)
        list(APPEND sources ${autogen}/mocs_compilation.cpp)
    endif()
    # A target that moc or uic runs over has its generated headers only once
    # it was built.
    if(sources AND IS_DIRECTORY ${autogen} AND NOT EXISTS ${autogen}/mocs_compilation.cpp)
        message(FATAL_ERROR "windows_syntax: ${TARGET_NAME} has no moc outputs in ${autogen}: build it first")
    endif()

    foreach(source ${sources})
        if(ONLY AND NOT source MATCHES "${ONLY}")
            continue()
        endif()
        execute_process(COMMAND ${COMPILER} ${flags} ${source}
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        math(EXPR checked "${checked} + 1")
        if(NOT result EQUAL 0)
            message("windows_syntax: FAILED ${TARGET_NAME}: ${source}\n${output}")
            list(APPEND failed ${source})
        elseif(output MATCHES "warning:")
            message("windows_syntax: ok, with warnings: ${source}\n${output}")
        endif()
    endforeach()
endforeach()

if(checked EQUAL 0)
    message(FATAL_ERROR "windows_syntax: no source was checked")
endif()
list(LENGTH failed failures)
if(failures GREATER 0)
    string(REPLACE ";" "\n  " list "${failed}")
    message(FATAL_ERROR "windows_syntax: ${failures} of ${checked} sources do not compile for Windows:\n  ${list}")
endif()
message("windows_syntax: ${checked} sources compile for Windows (${COMPILER} -fsyntax-only)")
