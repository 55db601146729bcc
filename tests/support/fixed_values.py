"""The values the product's definition fixes, as fixed_values.json states them once: the
tests compare what a shell does with these, never with the build's own constants."""

import json
import pathlib

_VALUES = json.loads(pathlib.Path(__file__).with_name("fixed_values.json").read_text())

# (property, settings interface) in the order the shell puts them: 1 for
# ICoreWebView2Settings, N for ICoreWebView2SettingsN.
WEB_VIEW_SETTINGS = [(name, interface) for name, interface in _VALUES["webViewSettings"]]
TARGET_RUNTIME_VERSION = _VALUES["targetRuntimeVersion"]
OLDEST_RUNTIME_VERSION = _VALUES["oldestRuntimeVersion"]
CHANNEL_GUIDS = _VALUES["channelGuids"]  # "stable", "beta", "dev", "canary"
INSTALLER_EXIT_CODES = _VALUES["installerExitCodes"]
LIMIT_TEXTS = _VALUES["limitTexts"]  # "requestBody", "webMessage"
