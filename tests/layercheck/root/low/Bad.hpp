#pragma once
// Every spelling by which a header of a higher layer or an outside library not on the line could come in.
#include <high/High.hpp>
#include "../high/High.hpp"
#include "low/../high/High.hpp"
# include <QtWidgets/QWidget>
#include <QWidget>
#include <libavcodec/avcodec.h>
#include "high/Missing.hpp"
#include /* a comment between */ "./../high/High.hpp"
#/**/include/**/<QtWidgets/QLabel> // and one after
#define HIGH_HEADER "../high/High.hpp"
#include HIGH_HEADER
