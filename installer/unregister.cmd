@echo off
rem Removes the registration register.cmd made. The media parser's name is
rem removed only while it names ours: another media parser keeps it.
rem Needs an elevated prompt.
rem Kept as UTF-8 here; scripts/package writes it in code page 866 with CR LF,
rem the code page cmd's console uses on Russian Windows.
setlocal
net session >nul 2>&1
if errorlevel 1 (
  echo Нужны права администратора: щёлкните %~nx0 правой кнопкой мыши и выберите "Запуск от имени администратора".
  echo Ничего не изменено.
  exit /b 2
)
regsvr32 /u /s "%~dp0mediaparser.dll"
if errorlevel 1 (
  echo Не удалось отменить регистрацию %~dp0mediaparser.dll ^(ошибка regsvr32 %errorlevel%^).
  exit /b 1
)
echo Регистрация %~dp0mediaparser.dll отменена.
exit /b 0
