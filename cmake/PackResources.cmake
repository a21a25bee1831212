# Run as a script: packs the folders PAGE and SHELL into the Qt resource file OUTPUT, touching it only if it changes.
set(list "<RCC>\n")
foreach(part PAGE SHELL)
  string(TOLOWER ${part} prefix)
  string(APPEND list "<qresource prefix=\"/${prefix}\">\n")
  file(GLOB_RECURSE files RELATIVE ${${part}} ${${part}}/*)
  foreach(file ${files})
    string(APPEND list "<file alias=\"${file}\">${${part}}/${file}</file>\n")
  endforeach()
  string(APPEND list "</qresource>\n")
endforeach()
file(WRITE ${OUTPUT}.qrc "${list}</RCC>\n")

# The first version of the format holds no time stamps.
execute_process(COMMAND_ERROR_IS_FATAL ANY
  COMMAND ${RCC} --binary --format-version 1 --compress-algo zlib --threshold 10 -o ${OUTPUT}.new ${OUTPUT}.qrc)
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
