@echo off
rem Removes the registration register.cmd made. The media parser's name is
rem removed only while it names ours: another media parser keeps it.
rem Needs an elevated prompt.
setlocal
net session >nul 2>&1
if errorlevel 1 (
  echo This must run as administrator: right-click %~nx0 and choose "Run as administrator".
  echo Nothing was changed.
  exit /b 2
)
regsvr32 /u /s "%~dp0mediaparser.dll"
if errorlevel 1 (
  echo %~dp0mediaparser.dll could not be unregistered ^(regsvr32 error %errorlevel%^).
  exit /b 1
)
echo Unregistered %~dp0mediaparser.dll.
exit /b 0
