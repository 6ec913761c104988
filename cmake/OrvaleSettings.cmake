# SPDX-License-Identifier: GPL-3.0-or-later
# Settings of the implementation: the built-in texts the program carries (application name, keys,
# service numbers and addresses). Each is a cache variable, so a build for a real service sets them
# with -DORVALE_<NAME>=...; at run time a provisioning file can override them again.
# The defaults point at a local stand-in service on 127.0.0.1.

set(ORVALE_SETTING_KEYS
    app_name crash_name service_key db_key constants_key hotline_number voice_test_number
    web_site account_page balance_script recharge_page password_page register_page
    fallback_server default_server_host support_address presence_dtd probe_ipv4 probe_ipv6
    media_timeout)

set(_default_app_name "ORVALE-Desktop")
set(_default_crash_name "网络电话ORVALE")
set(_default_service_key "orvale-svc-key1")
set(_default_db_key "Tq7wLbanjoSerf4K")
set(_default_constants_key "ORVc0nst10")
set(_default_hotline_number "95000")
set(_default_voice_test_number "95001")
set(_default_web_site "http://127.0.0.1:8080/")
set(_default_account_page "http://127.0.0.1:8080/user/acct.php")
set(_default_balance_script "http://127.0.0.1:8080/get_balance.php")
set(_default_recharge_page "http://127.0.0.1:8080/pay.php")
set(_default_password_page "http://127.0.0.1:8080/pwd.php")
set(_default_register_page "http://127.0.0.1:8080/reg/")
set(_default_fallback_server "127.0.0.1:65061")
set(_default_default_server_host "127.0.0.1")
set(_default_support_address "support@localhost")
set(_default_presence_dtd "http://127.0.0.1:8080/presence.dtd")
set(_default_probe_ipv4 "8.8.8.8")
set(_default_probe_ipv6 "2001:4860:4860::8888")
set(_default_media_timeout "30")

set(_settings_text "")
foreach(key IN LISTS ORVALE_SETTING_KEYS)
    string(TOUPPER "ORVALE_${key}" var)
    set(${var} "${_default_${key}}" CACHE STRING "Built-in setting '${key}'")
    string(FIND "${${var}}" "\n" newline)
    if(NOT newline EQUAL -1)
        message(FATAL_ERROR "${var} must be one line")
    endif()
    string(APPEND _settings_text "${key}=${${var}}\n")
endforeach()

# The generator program reads this file and writes the scrambled table compiled into the program.
set(ORVALE_SETTINGS_INPUT ${PROJECT_BINARY_DIR}/orvale-settings.txt)
file(WRITE ${PROJECT_BINARY_DIR}/orvale-settings.txt.new "${_settings_text}")
configure_file(${PROJECT_BINARY_DIR}/orvale-settings.txt.new ${ORVALE_SETTINGS_INPUT} COPYONLY)
