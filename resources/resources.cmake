# The icons below ":/icons/img/": a file's path relative to resources/icons is its resource name.
# qt_add_resources links an initialiser object into every consumer of the static library, so
# the icons are there before the first window is built.
function(tachyra_add_icon_resources target)
    set(base ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/icons)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${base}/img/*)
    qt_add_resources(${target} "tachyra_icons" PREFIX "/icons" BASE ${base} FILES ${files})
endfunction()
