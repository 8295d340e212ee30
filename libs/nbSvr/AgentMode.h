// The agent mode of the program ("-agent"): the desktop agent that the server process launches
// over a launch pipe.
#pragma once

namespace nbSvr {

// args: the arguments after "-agent": the launch pipe's options and name, the server's mode word
// ("user", "service" or "virtual"), then parameters. Runs the agent until its loop ends and
// gives the loop's exit code; a failure to start throws plat::Exception.
int agentModeMain(char** args);

}  // namespace nbSvr
