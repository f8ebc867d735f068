# The command-line player is run by the tests.
add_dependencies(${target} orvex-play)
