# The generated application context: the configuration and grants of config/
# with the build settings filled in, and the asset table of the built pages,
# compiled into one source file of the executable.

# --- build settings ---------------------------------------------------------------
# Read from the environment when the build is configured. Whoever publishes
# Mirevo owns these values; the code never carries them.
set(MIREVO_BUILD_SETTINGS
    NEXT_PUBLIC_PORTAL_URL NEXT_PUBLIC_SWITCHBOARD_WS_URL NEXT_PUBLIC_SUPABASE_URL
    MIREVO_UPDATE_ENDPOINT MIREVO_UPDATE_PUBKEY)
foreach(setting IN LISTS MIREVO_BUILD_SETTINGS)
  string(STRIP "$ENV{${setting}}" value)
  string(REGEX REPLACE "/+$" "" value "${value}")
  set(${setting} "${value}")
endforeach()

# Each value lands inside a JSON string and a connect-src list: refuse
# anything that could break out of either.
function(mirevo_check_setting name pattern)
  if(NOT "${${name}}" STREQUAL "" AND NOT "${${name}}" MATCHES "${pattern}")
    message(FATAL_ERROR "build setting ${name} is not valid: expected ${pattern}")
  endif()
endfunction()
set(_origin "^[a-z]+://[A-Za-z0-9.-]+(:[0-9]+)?$")
mirevo_check_setting(NEXT_PUBLIC_PORTAL_URL "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
mirevo_check_setting(NEXT_PUBLIC_SWITCHBOARD_WS_URL "^wss?://[A-Za-z0-9.-]+(:[0-9]+)?$")
mirevo_check_setting(NEXT_PUBLIC_SUPABASE_URL "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
mirevo_check_setting(MIREVO_UPDATE_ENDPOINT "^https://[A-Za-z0-9.-]+(:[0-9]+)?/[A-Za-z0-9._~/%-]*$")
mirevo_check_setting(MIREVO_UPDATE_PUBKEY "^[A-Za-z0-9+/]+=*$")

set(MIREVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${MIREVO_GENERATED_DIR})

# --- configuration and grants -------------------------------------------------------
configure_file(${CMAKE_SOURCE_DIR}/config/app.json ${MIREVO_GENERATED_DIR}/app.json)
configure_file(${CMAKE_SOURCE_DIR}/config/grants.json ${MIREVO_GENERATED_DIR}/grants.json)
foreach(part app grants)
  file(READ ${MIREVO_GENERATED_DIR}/${part}.json json)
  string(JSON type ERROR_VARIABLE json_error TYPE "${json}")
  if(json_error OR NOT type STREQUAL "OBJECT")
    message(FATAL_ERROR "config/${part}.json is not a JSON object: ${json_error}")
  endif()
  set(MIREVO_${part}_JSON "${json}")
endforeach()
string(JSON MIREVO_DEFAULT_ICON GET "${MIREVO_app_JSON}" defaultWindowIcon)
set(MIREVO_DEFAULT_ICON ${CMAKE_SOURCE_DIR}/config/${MIREVO_DEFAULT_ICON})

# --- the built pages ----------------------------------------------------------------
# The pages are built by `npm run build` in web/. A tree without web/ (or a
# build that asks for it) embeds a one-page placeholder instead.
set(MIREVO_WEB_DIST "${CMAKE_SOURCE_DIR}/web/dist" CACHE PATH "The built pages to embed")
option(MIREVO_PLACEHOLDER_PAGES "Embed a placeholder page instead of web/dist" OFF)
if(MIREVO_PLACEHOLDER_PAGES OR NOT EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  set(MIREVO_EMBEDDED_DIST ${CMAKE_SOURCE_DIR}/config/placeholder-pages)
elseif(NOT EXISTS ${MIREVO_WEB_DIST}/index.html)
  message(FATAL_ERROR "The pages are not built: run `npm ci && npm run build` in web/ "
                      "(scripts/run.sh and scripts/test.sh do), or configure with "
                      "-DMIREVO_PLACEHOLDER_PAGES=ON.")
else()
  set(MIREVO_EMBEDDED_DIST ${MIREVO_WEB_DIST})
endif()
file(GLOB_RECURSE MIREVO_ASSET_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false
     ${MIREVO_EMBEDDED_DIST}/*)
list(SORT MIREVO_ASSET_FILES)

function(mirevo_content_type file out)
  get_filename_component(ext "${file}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  # "|" stands for "; ", which a CMake list would split on.
  set(types
      ".html=text/html|charset=utf-8" ".js=text/javascript|charset=utf-8"
      ".mjs=text/javascript|charset=utf-8" ".css=text/css|charset=utf-8"
      ".json=application/json" ".map=application/json" ".txt=text/plain|charset=utf-8"
      ".woff2=font/woff2" ".woff=font/woff" ".ttf=font/ttf" ".png=image/png"
      ".svg=image/svg+xml" ".ico=image/x-icon" ".jpg=image/jpeg" ".webp=image/webp"
      ".wav=audio/wav")
  set(type "application/octet-stream")
  foreach(entry IN LISTS types)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} key)
    if(key STREQUAL ext)
      math(EXPR start "${eq} + 1")
      string(SUBSTRING "${entry}" ${start} -1 type)
      string(REPLACE "|" "; " type "${type}")
    endif()
  endforeach()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

# The bytes go in with the assembler's .incbin: no giant array literal for
# the compiler to chew through, and the table stays byte-exact.
# PE objects have no section stack (.previous is ELF's): there the bytes are
# followed by a switch back to .text, where top-level code expects to be.
if(WIN32 OR MINGW)
  set(rodata ".section .rdata,\\\"dr\\\"")
  set(rodata_end ".text")
else()
  set(rodata ".section .rodata")
  set(rodata_end ".previous")
endif()
set(blobs "")
set(decls "")
set(rows "")
set(index 0)
function(mirevo_blob name file)
  set(blobs "${blobs}asm(\"${rodata}\\n.balign 16\\n.globl ${name}\\n${name}:\\n.incbin \\\"${file}\\\"\\n.globl ${name}_end\\n${name}_end:\\n.byte 0\\n${rodata_end}\");\n" PARENT_SCOPE)
  set(decls "${decls}extern \"C\" const char ${name}[];\nextern \"C\" const char ${name}_end[];\n" PARENT_SCOPE)
endfunction()
foreach(file IN LISTS MIREVO_ASSET_FILES)
  file(RELATIVE_PATH rel ${MIREVO_EMBEDDED_DIST} ${file})
  mirevo_content_type("${file}" type)
  mirevo_blob(mirevo_asset_${index} "${file}")
  string(APPEND rows "        {\"${rel}\", bytes(mirevo_asset_${index}, mirevo_asset_${index}_end), \"${type}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
mirevo_blob(mirevo_default_window_icon "${MIREVO_DEFAULT_ICON}")
set(MIREVO_ASSET_BLOBS "${blobs}")
set(MIREVO_ASSET_DECLS "${decls}")
set(MIREVO_ASSET_ROWS "${rows}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/generated_context.cpp.in
               ${MIREVO_GENERATED_DIR}/generated_context.cpp @ONLY)
set_source_files_properties(${MIREVO_GENERATED_DIR}/generated_context.cpp PROPERTIES
  OBJECT_DEPENDS "${MIREVO_ASSET_FILES};${MIREVO_DEFAULT_ICON}")
