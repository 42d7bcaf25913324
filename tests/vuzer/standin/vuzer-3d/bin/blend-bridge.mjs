// Test stand-in: the engine's Blender bridge is not used by the desktop side.
export {};
