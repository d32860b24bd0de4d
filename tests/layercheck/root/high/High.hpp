#pragma once
#include "low/Low.hpp"
#include <QtWidgets/QWidget>
