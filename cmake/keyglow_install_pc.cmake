# Part of the install (install(SCRIPT) in keyglow_install.cmake): writes the pkg-config files
# with the prefix of this install. Given: keyglow_pc_files (names), keyglow_pc_templates (the
# folder of their NAME.pc.in, every value but the prefix set), keyglow_pc_destination (the
# folder under the prefix). Each install writes its files in a folder of its own in the build
# tree first, so that installs to different prefixes can run at once.
string(MD5 keyglow_pc_install_id "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(keyglow_pc_work ${keyglow_pc_templates}/install-${keyglow_pc_install_id})
set(keyglow_pc_written "")
foreach(pc ${keyglow_pc_files})
  file(READ ${keyglow_pc_templates}/${pc}.pc.in keyglow_pc_text)
  string(CONFIGURE "${keyglow_pc_text}" keyglow_pc_text @ONLY)
  file(WRITE ${keyglow_pc_work}/${pc}.pc "${keyglow_pc_text}")
  list(APPEND keyglow_pc_written ${keyglow_pc_work}/${pc}.pc)
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${keyglow_pc_destination}" TYPE FILE FILES ${keyglow_pc_written})
file(REMOVE_RECURSE ${keyglow_pc_work})
