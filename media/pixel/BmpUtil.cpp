#include "BmpUtil.h"

CBmpUtil::~CBmpUtil() = default;
