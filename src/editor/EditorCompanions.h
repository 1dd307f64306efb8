#pragma once

// Editor-side companions of the worker; their behaviour arrives with the editor.
class EditorCapture { public: virtual ~EditorCapture() = default; };
class EditorVeilWindow { public: virtual ~EditorVeilWindow() = default; };
