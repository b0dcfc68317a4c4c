# vexclip_install_pkgconfig(TEMPLATE): installs NAME.pc, made from the
# template NAME.pc.in, into the library directory's pkgconfig folder. The
# prefix is filled in when installing, so that `cmake --install --prefix`
# gives a file that points at where the files went.
function(vexclip_install_pkgconfig template)
  get_filename_component(name ${template} NAME_WE)
  set(VEXCLIP_PC_PREFIX "@VEXCLIP_PC_PREFIX@")
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.in @ONLY)
  install(CODE "set(VEXCLIP_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
