#include "support/UrlRecorder.hpp"
