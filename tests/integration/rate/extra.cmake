# orvex-play is run by the tests.
add_dependencies(${target} orvex-play)
