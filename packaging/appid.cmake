# The desktop knows the program by one reverse-DNS id: the .desktop file, the
# icon, the AppStream component and the window's app id all carry it. It comes
# from the deployment's home page, so each deployment names its own build:
# https://www.chat.example.org/ gives org.example.chat.VelmokAI. A part that
# starts with a digit gets a leading underscore and a hyphen becomes an
# underscore, as AppStream and D-Bus names want.
function(velmok_app_id_from_url url out)
    string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://" "" host "${url}")
    string(REGEX REPLACE "[/?#].*$" "" host "${host}")
    string(REGEX REPLACE "^.*@" "" host "${host}")
    string(REGEX REPLACE ":[0-9]*$" "" host "${host}")
    string(TOLOWER "${host}" host)
    string(REGEX REPLACE "^www\\." "" host "${host}")
    if(NOT host MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)+$")
        message(FATAL_ERROR "VELMOK_HOME_PAGE_URL '${url}' has no domain to build the application id from; "
                            "set VELMOK_APP_ID")
    endif()
    string(REPLACE "." ";" parts "${host}")
    list(REVERSE parts)
    set(id "")
    foreach(part IN LISTS parts)
        string(REPLACE "-" "_" part "${part}")
        if(part MATCHES "^[0-9]")
            set(part "_${part}")
        endif()
        string(APPEND id "${part}.")
    endforeach()
    set(${out} "${id}VelmokAI" PARENT_SCOPE)
endfunction()

set(VELMOK_APP_ID "" CACHE STRING "Reverse-DNS application id (empty: from the domain of VELMOK_HOME_PAGE_URL)")
if(VELMOK_APP_ID)
    set(VELMOK_APP_ID_RESOLVED "${VELMOK_APP_ID}")
else()
    velmok_app_id_from_url("${VELMOK_HOME_PAGE_URL}" VELMOK_APP_ID_RESOLVED)
endif()
