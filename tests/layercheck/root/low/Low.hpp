#pragma once
#include "Sibling.hpp"
#include "low/Sibling.hpp"
#include <QString>
#include <vector>
