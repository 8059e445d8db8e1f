@echo off
rem Registers the media parser beside this file for every user of this
rem computer (what setup does, without setup). Needs an elevated prompt.
rem Another media parser already installed keeps its name; see
rem docs\component.md.
setlocal
net session >nul 2>&1
if errorlevel 1 (
  echo This must run as administrator: right-click %~nx0 and choose "Run as administrator".
  echo Nothing was registered.
  exit /b 2
)
regsvr32 /s "%~dp0mediaparser.dll"
if errorlevel 1 (
  echo %~dp0mediaparser.dll could not be registered ^(regsvr32 error %errorlevel%^).
  exit /b 1
)
echo Registered %~dp0mediaparser.dll.
echo Start LiveViewPlayer.exe from the folder where its files should go.
exit /b 0
