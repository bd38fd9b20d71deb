# Builds each layer probe and checks the outcome (see CMakeLists.txt here).
#   cmake -DBUILD_DIR=<build folder> -DCHECKS=<target|header|builds or refused;...> -P check_layers.cmake
if(NOT BUILD_DIR OR NOT CHECKS)
    message(FATAL_ERROR "usage: cmake -DBUILD_DIR=... -DCHECKS=... -P check_layers.cmake")
endif()

set(failures 0)
foreach(check ${CHECKS})
    string(REPLACE "|" ";" fields "${check}")
    list(GET fields 0 target)
    list(GET fields 1 header)
    list(GET fields 2 expected)
    execute_process(
        COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    # The compiler's words for a header it cannot find: GCC, Clang, MSVC.
    string(REPLACE "." "\\." header_re "${header}")
    set(not_found_re "${header_re}'?: No such file|'${header_re}' file not found|Cannot open include file: '${header_re}'")
    if(expected STREQUAL "builds")
        if(result EQUAL 0)
            message(STATUS "ok       ${target}: ${header} is in view")
        else()
            message(STATUS "FAILED   ${target}: ${header} should compile in this layer\n${output}")
            math(EXPR failures "${failures} + 1")
        endif()
    else()
        if(NOT result EQUAL 0 AND output MATCHES "${not_found_re}")
            message(STATUS "ok       ${target}: ${header} is out of view")
        elseif(result EQUAL 0)
            message(STATUS "FAILED   ${target}: ${header} compiled, but it belongs to a layer above")
            math(EXPR failures "${failures} + 1")
        else()
            message(STATUS "FAILED   ${target}: the build failed, but not for want of ${header}\n${output}")
            math(EXPR failures "${failures} + 1")
        endif()
    endif()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} layer probe(s) failed")
endif()
