target_compile_definitions(${target} PRIVATE
  ORVEX_DEFAULT_RULE_FILE="${CMAKE_SOURCE_DIR}/dashorvex/res/dashorvex.json")
