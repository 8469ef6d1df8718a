# The contract between backend and pages (config/contract.json): the build
# generates the command table, the bodies' declarations and the event names
# from it (cmake/contract/generate.cmake), with CMake alone, so that neither
# build of the backend needs Node.

set(MIREVO_CONTRACT ${CMAKE_SOURCE_DIR}/config/contract.json)
set(MIREVO_CONTRACT_GENERATOR ${CMAKE_SOURCE_DIR}/cmake/contract/generate.cmake)
set(MIREVO_CONTRACT_TEMPLATES
    ${CMAKE_SOURCE_DIR}/cmake/contract/commands.h.in ${CMAKE_SOURCE_DIR}/cmake/contract/events.h.in
    ${CMAKE_SOURCE_DIR}/cmake/contract/contract.cpp.in)

# Generates the sources of `contract` into `dir`: the source file goes to
# `out_source`; the headers are under `dir`/app/.
function(mirevo_contract_sources contract dir out_source)
  add_custom_command(
    OUTPUT ${dir}/contract.cpp ${dir}/app/contract_commands.h ${dir}/app/contract_events.h
    COMMAND ${CMAKE_COMMAND} -DCONTRACT=${contract} -DOUTPUT_DIR=${dir}
            -P ${MIREVO_CONTRACT_GENERATOR}
    DEPENDS ${contract} ${MIREVO_CONTRACT_GENERATOR} ${MIREVO_CONTRACT_TEMPLATES}
    COMMENT "Generating the command table and event names from ${contract}"
    VERBATIM)
  set(${out_source} ${dir}/contract.cpp PARENT_SCOPE)
endfunction()

set(MIREVO_CONTRACT_DIR ${CMAKE_BINARY_DIR}/generated/contract)
mirevo_contract_sources(${MIREVO_CONTRACT} ${MIREVO_CONTRACT_DIR} MIREVO_CONTRACT_SOURCE)
target_sources(mirevo_app PRIVATE ${MIREVO_CONTRACT_SOURCE}
               ${MIREVO_CONTRACT_DIR}/app/contract_commands.h
               ${MIREVO_CONTRACT_DIR}/app/contract_events.h)
target_include_directories(mirevo_app PUBLIC ${MIREVO_CONTRACT_DIR})
