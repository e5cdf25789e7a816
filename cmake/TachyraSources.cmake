# tachyra_layer_sources(<var>): every source of the calling folder, plus the platform code of the
# system being built for. platform/<os>/ holds one implementation per seam; it is chosen here,
# once, so no other file tests the platform.
function(tachyra_layer_sources out_var)
    if(APPLE)
        set(platform macos)
    else()
        set(platform linux)
    endif()
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui
         ${dir}/platform/${platform}/*.cpp ${dir}/platform/${platform}/*.mm)
    set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
