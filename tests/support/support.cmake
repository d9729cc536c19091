# Test support shared by every test folder: the in-process scripted server,
# the real servers of servers.sh (nginx, openssl) and their ctest fixture.
set(_qx_support ${CMAKE_CURRENT_LIST_DIR})
add_library(qx_test_support STATIC ${_qx_support}/scripted_server.cpp ${_qx_support}/test_servers.cpp
            ${_qx_support}/tls_server.cpp
            ${_qx_support}/temp_files.cpp)
target_link_libraries(qx_test_support PUBLIC qx_platform qx_flags PRIVATE qx::mbedtls)
target_compile_definitions(qx_test_support PRIVATE QX_TEST_SUPPORT_DIR="${_qx_support}")

# One set of servers per build folder and test run; both builds' tests use
# the Linux servers (the Windows ones from under Wine, over loopback).
set(QX_TEST_SERVERS_DIR ${CMAKE_BINARY_DIR}/test-servers)
add_test(NAME servers.start COMMAND bash ${_qx_support}/servers.sh start ${QX_TEST_SERVERS_DIR})
add_test(NAME servers.stop COMMAND bash ${_qx_support}/servers.sh stop ${QX_TEST_SERVERS_DIR})
set_tests_properties(servers.start PROPERTIES FIXTURES_SETUP servers TIMEOUT 60)
set_tests_properties(servers.stop PROPERTIES FIXTURES_CLEANUP servers TIMEOUT 30)

# qx_use_test_servers(test): the test needs the servers and finds them
# through QX_TEST_SERVERS.
function(qx_use_test_servers name)
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED servers)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT QX_TEST_SERVERS=${QX_TEST_SERVERS_DIR})
endfunction()
