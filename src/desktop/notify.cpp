#include "desktop/detail.hpp"
