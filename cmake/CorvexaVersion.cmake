# The version every program prints: the project version, followed in a git
# checkout by where the checkout stands (`git describe`), for example
# 0.1.0+git.b496ea6 or, with a tag v0.1.0 five commits back, 0.1.0+5.g1a2b3c4.
#
# Included by the top CMakeLists.txt (corvexa_describe_version) and run by the
# build as a script, so that a commit changes the printed version without a new
# configure:
#   cmake -DSOURCE_DIR=DIR -DPROJECT_VERSION=X.Y.Z -DOUTPUT=FILE -P CorvexaVersion.cmake

function(corvexa_describe_version source_dir project_version out_var)
    set(version ${project_version})
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS ${source_dir}/.git)
        # No --dirty: it refreshes the index, and others may be committing in the same checkout.
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env GIT_OPTIONAL_LOCKS=0
                    ${GIT_EXECUTABLE} -C ${source_dir} describe --tags --match "v[0-9]*" --always
            OUTPUT_VARIABLE describe
            OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status
            ERROR_QUIET)
        if(status EQUAL 0 AND NOT describe STREQUAL "")
            if(describe MATCHES "^v[0-9][^-]*-([0-9]+)-(g[0-9a-f]+)$")
                set(version "${project_version}+${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
            elseif(describe MATCHES "^v[0-9]")
                # Exactly on a release tag.
            elseif(describe MATCHES "^[0-9a-f]+$")
                set(version "${project_version}+git.${describe}")
            endif()
        endif()
    endif()
    set(${out_var} ${version} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND OUTPUT)
    corvexa_describe_version(${SOURCE_DIR} ${PROJECT_VERSION} CORVEXA_VERSION_FULL)
    # configure_file leaves the header untouched when nothing changed: no rebuilds.
    configure_file(${CMAKE_CURRENT_LIST_DIR}/corvexa_version.h.in ${OUTPUT} @ONLY)
endif()
