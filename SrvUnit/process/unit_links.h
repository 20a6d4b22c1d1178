// LinkUnitModules: gives the store its market source (the driver module) and
// its record sink (the broadcast module). Start-up calls it before the store
// opens; a program or test that drives the store in process calls it once.
#pragma once

void LinkUnitModules();
