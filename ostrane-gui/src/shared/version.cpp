#include "shared/version.hpp"
