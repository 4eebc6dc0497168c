#include "transcript_fs.hpp"
