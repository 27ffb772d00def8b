# With Makefiles, Qt 6.4's cmake_automoc_parser runs on every build and writes
# the module's list of metatype files anew even when nothing changed. The new
# time makes moc collect the metatypes again, qmltyperegistrar rewrite the
# module's qmltypes, and qmlcachegen recompile every QML file: minutes of
# building before each start. The parser is run through a wrapper that keeps
# an unchanged list as it was. (Ninja builds take another path that does not
# run the parser when nothing changed.)
if(NOT CMAKE_GENERATOR MATCHES "Ninja" AND TARGET Qt6::cmake_automoc_parser)
    get_target_property(_velmok_configs Qt6::cmake_automoc_parser IMPORTED_CONFIGURATIONS)
    foreach(_velmok_config IN LISTS _velmok_configs)
        get_target_property(_velmok_parser Qt6::cmake_automoc_parser IMPORTED_LOCATION_${_velmok_config})
        if(_velmok_parser AND NOT _velmok_parser MATCHES "automoc-parser-keep")
            set(VELMOK_AUTOMOC_PARSER "${_velmok_parser}")
            set(_velmok_wrapper "${CMAKE_BINARY_DIR}/automoc-parser-keep-${_velmok_config}.sh")
            configure_file(${CMAKE_CURRENT_LIST_DIR}/automoc-parser-keep.sh.in ${_velmok_wrapper} @ONLY
                FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                 WORLD_EXECUTE)
            set_target_properties(Qt6::cmake_automoc_parser PROPERTIES
                IMPORTED_LOCATION_${_velmok_config} "${_velmok_wrapper}")
        endif()
    endforeach()
endif()
