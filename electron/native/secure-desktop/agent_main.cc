// OrvendeliaSecureAgent: serves the secure-desktop pipe to one verified client at a time.
#include "agent.h"

int wmain(int argc, wchar_t** argv) {
    return agentMain(argc, argv);
}
