/*
 * Pairs one ContextRetain with one ContextRelease, on the pointer ContextRetain returned.
 */
#include "core/settings/CGContextWrapper.h"

CGContextWrapper::CGContextWrapper(oxplatform::GraphicsContext* context)
    : context_(context), retained_(oxplatform::ContextRetain(context)) {}

CGContextWrapper::~CGContextWrapper() { oxplatform::ContextRelease(retained_); }
