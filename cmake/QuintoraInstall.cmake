# The installed layout: quintora in bin, the modules in a folder of their own
# under libexec (no one starts them by hand), and the key file under etc.
# Relative to the prefix, so `cmake --install B --prefix P` may choose it late.
include(GNUInstallDirs)
set(QUINTORA_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBEXECDIR}/quintora)
set(QUINTORA_INSTALL_KEY_DIR ${CMAKE_INSTALL_SYSCONFDIR}/quintora)
set(QUINTORA_INSTALL_KEY_NAME keys.txt)
foreach(dir CMAKE_INSTALL_BINDIR QUINTORA_INSTALL_MODULE_DIR QUINTORA_INSTALL_KEY_DIR)
    if(IS_ABSOLUTE "${${dir}}")
        message(FATAL_ERROR "${dir} must be relative to the prefix: the installed quintora "
                            "finds its modules and key file relative to itself")
    endif()
endforeach()
