#pragma once
// Plugs the LibRaw decoder into the frame pipeline's two RAW hook slots. Called first thing at start-up,
// on the main thread, before any work that could read the slots.
namespace morv {

void installRawDecoderHooks();

} // namespace morv
