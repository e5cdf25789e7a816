# tachyra_layer_sources(<var>): the sources of the calling folder's target.
#
# Why a glob and not a list: each folder is exactly one target and every file in it belongs to
# that target, so a list would only repeat the folder listing, and a forgotten entry would leave
# a file silently unbuilt. The glob is one level deep per place, though; what makes a stray file
# impossible to miss is the check below: every C/C++ source, header or form anywhere under the
# folder must be picked up by this glob, belong to another system's platform folder, or lie in a
# sub-folder that is a target of its own (it has a CMakeLists.txt). Anything else stops the
# configure step with its name.
#
# Layout of a folder: include/ holds the headers other layers include, src/ the sources and the
# private headers (src/platform/<os>/ one implementation per seam, chosen here once, so no other
# file tests the platform). A folder without include/ keeps its few sources at its top level.
function(tachyra_layer_sources out_var)
    if(APPLE)
        set(platform macos)
    else()
        set(platform linux)
    endif()
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
    set(patterns *.cpp *.h *.ui *.mm *.c)
    set(places ${dir} ${dir}/include ${dir}/src ${dir}/src/platform/${platform})
    set(sources "")
    foreach(place IN LISTS places)
        foreach(pattern IN LISTS patterns)
            file(GLOB found CONFIGURE_DEPENDS ${place}/${pattern})
            list(APPEND sources ${found})
        endforeach()
    endforeach()

    set(globs "")
    foreach(pattern IN LISTS patterns)
        list(APPEND globs ${dir}/${pattern})
    endforeach()
    file(GLOB_RECURSE everything CONFIGURE_DEPENDS LIST_DIRECTORIES false ${globs})
    file(GLOB_RECURSE subtargets LIST_DIRECTORIES false ${dir}/*/CMakeLists.txt)
    foreach(file IN LISTS everything)
        if(file IN_LIST sources OR file MATCHES "/src/platform/[^/]+/[^/]+$")
            continue()
        endif()
        set(owned FALSE)
        foreach(sub IN LISTS subtargets)
            get_filename_component(subdir ${sub} DIRECTORY)
            string(FIND "${file}" "${subdir}/" at)
            if(at EQUAL 0)
                set(owned TRUE)
            endif()
        endforeach()
        if(NOT owned)
            file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
            message(FATAL_ERROR "${shown} belongs to no target: move it into include/, src/ or "
                                "src/platform/<os>/ of its folder, or delete it")
        endif()
    endforeach()
    set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
